### Sign-in card after the code: date of birth, and the signed-in line.
### $email: the account's e-mail address.

member-born = 出生日期
member-born-placeholder = 出生日期（YYYY-MM-DD）
member-born-why = 依兒童保護法規，須確認年滿 18 歲。
member-continue = 繼續
member-signed-in-as = 已用 { $email } 登入
member-signed-in = 已登入
