### Settings panel: account, general settings, appearance, colour themes with their editor, and clips.
### $minutes: length of the full guided recording. $bins: names of coverage bins (shots.ftl) joined as a list.
### $n: the number of an own colour theme (1 gives the name without a number). $name: a colour theme's name.

settings-title = 設定
back = 返回
settings-close = 關閉
theme-light = 淺色
theme-dark = 深色
theme-system = 跟隨系統
sign-out = 登出
general = 一般
launch-at-login = 登入時開啟
early-updates = 搶先更新
early-updates-note = 比其他人更早取得新版本。
appearance = 外觀
clips = 片段
clips-deleted = 已刪除你的片段
clips-delete-failed = 無法刪除你的片段。請一分鐘後再試。
clips-deleted-after-sign-in = 已刪除這台電腦上的片段。雲端的副本會在你下次登入時刪除。
clips-deleted-later = 已刪除這台電腦上的片段。雲端的副本會在 Vesmor 連得上時刪除。
delete-clips = 刪除我的片段
hold-to-delete = 按住以刪除
delete-clips-note = 這裡和雲端上儲存的所有關於你的內容。
fill-in = 補拍 Vesmor 還沒看過的部分
record = 錄影
gaps-fresh = 約 { $minutes } 分鐘，跟著語音指示。
gaps-thin = 它還很少看到{ $bins }。
gaps-enough = 目前看到的你已經足夠了。
gaps-failed = Vesmor 目前無法檢查。
color-theme = 色彩主題
palette-strawberry = 草莓牛奶
palette-sunset = 夕陽
palette-butter = 奶油
palette-matcha = 抹茶
palette-lagoon = 潟湖
palette-lavender = 薰衣草
palette-midnight = 午夜
palette-mine =
    { $n ->
        [1] 我的主題
       *[other] 我的主題 { $n }
    }
palette-new = 新主題
palette-edit = 編輯「{ $name }」
palette-name = 名稱
palette-accent = 強調色
palette-from = 漸層起點
palette-to = 漸層終點
palette-save = 儲存
palette-cancel = 取消
palette-delete = 刪除
delete-place-clips = 刪除某個地點的片段
