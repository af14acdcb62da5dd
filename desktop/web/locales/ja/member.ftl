### Sign-in card after the code: date of birth, and the signed-in line.
### $email: the account's e-mail address.

member-born = 生年月日
member-born-placeholder = 生年月日（YYYY-MM-DD）
member-born-why = 児童保護法により、18 歳以上であることの確認が必要です。
member-continue = 続ける
member-signed-in-as = { $email } でサインイン中
member-signed-in = サインイン済み
