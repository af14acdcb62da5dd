### Side panel, Makeup tab: the preset chips and their group label.
### No variables.

preset-label = ライブルック
preset-original = オリジナル
preset-good-light = グッドライト
preset-soft-glam = ソフトグラム
preset-statement-lip = 主役リップ
preset-fresh-natural = フレッシュ＆ナチュラル
preset-winged-liner = スモーキーアイ
preset-evening-glam = イブニンググラム
preset-balanced = バランス
preset-bright-eyes = ぱっちり目
preset-sculpted = 立体感
preset-soft-harmony = ソフト
