### Side panel, Makeup tab: the preset chips and their group label.
### No variables.

preset-label = 即時造型
preset-original = 原始
preset-good-light = 好光線
preset-soft-glam = 柔霧妝感
preset-statement-lip = 重點唇妝
preset-fresh-natural = 清新自然
preset-winged-liner = 煙燻眼妝
preset-evening-glam = 晚宴妝
preset-balanced = 均衡
preset-bright-eyes = 明亮雙眼
preset-sculpted = 立體
preset-soft-harmony = 柔和
