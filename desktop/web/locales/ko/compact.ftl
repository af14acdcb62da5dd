### Small window: its buttons, and the main window's button that shrinks it.
### No variables.

compact-look = 룩
compact-new = 새로 만들기
compact-voice = 목소리
compact-expand = 크게 보기
compact-collapse = 작은 창
