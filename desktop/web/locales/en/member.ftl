### Sign-in card after the code: date of birth, and the signed-in line.
### $email: the account's e-mail address.

member-born = Date of birth
member-born-placeholder = Date of birth (YYYY-MM-DD)
member-born-why = Child protection laws require an 18+ age check.
member-continue = Continue
member-signed-in-as = Signed in as { $email }
member-signed-in = Signed in
