### Recorded places: the light of a place and when it was recorded.
### $date: a date. $days: a number of days.

corpus-light-dark-room = Dark room
corpus-light-even = Even light
corpus-light-behind = Light behind you
corpus-here = You are here now
corpus-today = Today
corpus-yesterday = Yesterday
corpus-since-yesterday = Since yesterday
corpus-since = Since { $date }
corpus-span =
    { $days ->
        [one] Over 1 day
       *[other] Over { $days } days
    }
