### Toast: its Undo button.
### No variables.

overlay-undo = 실행 취소
