### Toast: its Undo button.
### No variables.

overlay-undo = Undo
