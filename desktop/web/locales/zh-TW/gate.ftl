### Sign-in gate: the e-mail and code steps and the three greeting cards beside them.
### $email: the address the code was sent to.

gate-email = 輸入電子郵件以接收登入碼
gate-code = 驗證碼
gate-sent = Vesmor 已將驗證碼寄到 { $email }。
gate-sent-new = Vesmor 已寄出新的驗證碼。
gate-other-email = 使用其他電子郵件
gate-new-code = 寄送新的驗證碼
gate-bad-email = 這個電子郵件看起來不正確。
gate-failed = Vesmor 目前無法讓你登入。請一分鐘後再試。
gate-look-title = 變成你想要的樣子
gate-look-line = 更白皙的皮膚、更小的臉、更大的眼睛。說出你想要的就好。
gate-voice-title = 變成你想要的聲音
gate-voice-line = 更低沉、更柔和或更女性化，邊說邊即時變聲。
gate-eyes-title = 保持眼神接觸
gate-eyes-line = 就算在看筆記，看起來也像在看鏡頭。
gate-softer = 更柔和
