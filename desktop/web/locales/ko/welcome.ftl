### First-open card: before and after pictures and the clips question.
### No variables.

welcome-before = 전
welcome-after = 후
welcome-ask = 필터를 더 좋게 만들기 위해 Vesmor가 통화 클립을 저장해도 될까요?
welcome-allow = 허용
welcome-dont = 허용 안 함
welcome-note = Vesmor는 앱이 열려 있는 동안 자동으로 클립을 저장해 서버로 보냅니다. 클립은 필터를 만들고 개선하는 데 쓰입니다.
welcome-privacy = 개인정보 처리방침 읽기.
