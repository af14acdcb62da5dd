### Settings panel: account, general settings, appearance, colour themes with their editor, and clips.
### $minutes: length of the full guided recording. $bins: names of coverage bins (shots.ftl) joined as a list.
### $n: the number of an own colour theme (1 gives the name without a number). $name: a colour theme's name.

settings-title = 設定
back = 戻る
settings-close = 閉じる
theme-light = ライト
theme-dark = ダーク
theme-system = システム
sign-out = サインアウト
general = 一般
launch-at-login = ログイン時に起動
early-updates = 早期アップデート
early-updates-note = 新しいバージョンをいち早く受け取ります。
appearance = 外観
clips = クリップ
clips-deleted = クリップを削除しました
clips-delete-failed = クリップを削除できませんでした。1 分ほどしてからもう一度お試しください。
clips-deleted-after-sign-in = このコンピュータのクリップを削除しました。クラウドのコピーは次にサインインしたときに削除されます。
clips-deleted-later = このコンピュータのクリップを削除しました。クラウドのコピーは Vesmor が接続でき次第削除されます。
delete-clips = クリップを削除
hold-to-delete = 長押しで削除
delete-clips-note = ここにもクラウドにも保存されている、あなたのすべて。
fill-in = Vesmor がまだ見ていない姿を補う
record = 録画
gaps-fresh = 声に合わせて約 { $minutes } 分。
gaps-thin = { $bins } がまだ少ししか撮れていません。
gaps-enough = 今のところ十分に撮れています。
gaps-failed = 今は確認できませんでした。
color-theme = カラーテーマ
palette-strawberry = ストロベリーミルク
palette-sunset = サンセット
palette-butter = バター
palette-matcha = 抹茶
palette-lagoon = ラグーン
palette-lavender = ラベンダー
palette-midnight = ミッドナイト
palette-mine =
    { $n ->
        [1] マイテーマ
       *[other] マイテーマ { $n }
    }
palette-new = 新しいテーマ
palette-edit = { $name } を編集
palette-name = 名前
palette-accent = アクセント
palette-from = グラデーションの始まり
palette-to = グラデーションの終わり
palette-save = 保存
palette-cancel = キャンセル
palette-delete = 削除
delete-place-clips = ひとつの場所のクリップを削除
