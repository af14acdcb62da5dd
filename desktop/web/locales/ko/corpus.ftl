### Recorded places: the light of a place and when it was recorded.
### $date: a date. $days: a number of days.

corpus-light-dark-room = 어두운 방
corpus-light-even = 고른 조명
corpus-light-behind = 뒤쪽 조명
corpus-here = 지금 있는 곳
corpus-today = 오늘
corpus-yesterday = 어제
corpus-since-yesterday = 어제부터
corpus-since = { $date }부터
corpus-span = { $days }일 동안
