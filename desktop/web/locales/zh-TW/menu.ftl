### Tray menu: the items of the menu-bar icon's menu, formatted by the backend.
### No variables.

menu-pause = 暫停效果
menu-resume = 恢復效果
menu-open = 開啟 Vesmor
menu-settings = 設定…
menu-restart = 重新啟動以更新
menu-quit = 結束 Vesmor
