### Toast: its Undo button.
### No variables.

overlay-undo = 元に戻す
