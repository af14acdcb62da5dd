### First-open card: before and after pictures and the clips question.
### No variables.

welcome-before = ビフォー
welcome-after = アフター
welcome-ask = フィルターを良くするために、Vesmor が通話のクリップを保存してもいいですか？
welcome-allow = 許可する
welcome-dont = 許可しない
welcome-note = Vesmor はアプリを開いている間、自動でクリップを保存してサーバーに送信します。クリップはフィルターの作成と改善に使われます。
welcome-privacy = プライバシーポリシーを読む。
