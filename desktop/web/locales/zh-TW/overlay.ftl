### Toast: its Undo button.
### No variables.

overlay-undo = 復原
