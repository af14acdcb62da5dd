### Small window: its buttons, and the main window's button that shrinks it.
### No variables.

compact-look = ルック
compact-new = 新規
compact-voice = 声
compact-expand = 大きくする
compact-collapse = 小さいウインドウ
