### Small window: its buttons, and the main window's button that shrinks it.
### No variables.

compact-look = Look
compact-new = New
compact-voice = Voice
compact-expand = Expand
compact-collapse = Small window
