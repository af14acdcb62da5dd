### Sign-in card after the code: date of birth, and the signed-in line.
### $email: the account's e-mail address.

member-born = 생년월일
member-born-placeholder = 생년월일(YYYY-MM-DD)
member-born-why = 아동 보호법에 따라 만 18세 이상인지 확인해야 합니다.
member-continue = 계속
member-signed-in-as = { $email }(으)로 로그인됨
member-signed-in = 로그인됨
