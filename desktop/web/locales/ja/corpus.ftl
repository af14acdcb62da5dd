### Recorded places: the light of a place and when it was recorded.
### $date: a date. $days: a number of days.

corpus-light-dark-room = 暗い部屋
corpus-light-even = 均一な光
corpus-light-behind = 背後からの光
corpus-here = 今いる場所
corpus-today = 今日
corpus-yesterday = 昨日
corpus-since-yesterday = 昨日から
corpus-since = { $date } から
corpus-span = { $days } 日間
