### Sign-in card, date-of-birth rule: the two lines shown under the date-of-birth field.
### No variables.

bornrule-under-18 = Vesmor 僅供 18 歲以上使用。
bornrule-not-a-date = 這個日期看起來不正確。
