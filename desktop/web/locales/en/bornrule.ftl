### Sign-in card, date-of-birth rule: the two lines shown under the date-of-birth field.
### No variables.

bornrule-under-18 = Vesmor is for people 18 and over.
bornrule-not-a-date = That date doesn't look right.
