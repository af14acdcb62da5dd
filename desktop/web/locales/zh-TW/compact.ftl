### Small window: its buttons, and the main window's button that shrinks it.
### No variables.

compact-look = 造型
compact-new = 新增
compact-voice = 聲音
compact-expand = 展開
compact-collapse = 小視窗
