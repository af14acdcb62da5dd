### Sign-in card, date-of-birth rule: the two lines shown under the date-of-birth field.
### No variables.

bornrule-under-18 = Vesmor는 만 18세 이상을 위한 서비스입니다.
bornrule-not-a-date = 올바른 날짜가 아닌 것 같습니다.
