### First-open card: before and after pictures and the clips question.
### No variables.

welcome-before = Before
welcome-after = After
welcome-ask = Can Vesmor save clips of your calls to make your filter better?
welcome-allow = Allow
welcome-dont = Don't allow
welcome-note = Vesmor automatically saves clips while the app is open and sends them to our server. Your clips are used to create and improve your filters.
welcome-privacy = Read our privacy policy.
