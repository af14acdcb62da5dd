### Recorded places: the light of a place and when it was recorded.
### $date: a date. $days: a number of days.

corpus-light-dark-room = 昏暗的房間
corpus-light-even = 均勻的光線
corpus-light-behind = 背光
corpus-here = 你現在在這裡
corpus-today = 今天
corpus-yesterday = 昨天
corpus-since-yesterday = 從昨天起
corpus-since = 從 { $date } 起
corpus-span = { $days } 天內
