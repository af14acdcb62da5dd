### First-open card: before and after pictures and the clips question.
### No variables.

welcome-before = 之前
welcome-after = 之後
welcome-ask = 可以讓 Vesmor 儲存你的通話片段，讓你的濾鏡更好嗎？
welcome-allow = 允許
welcome-dont = 不允許
welcome-note = App 開啟時，Vesmor 會自動儲存片段並傳送到我們的伺服器。你的片段會用來建立和改善你的濾鏡。
welcome-privacy = 閱讀我們的隱私權政策。
