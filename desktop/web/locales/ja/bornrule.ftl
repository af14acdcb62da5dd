### Sign-in card, date-of-birth rule: the two lines shown under the date-of-birth field.
### No variables.

bornrule-under-18 = Vesmor は 18 歳以上の方向けです。
bornrule-not-a-date = その日付は正しくないようです。
