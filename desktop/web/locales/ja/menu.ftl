### Tray menu: the items of the menu-bar icon's menu, formatted by the backend.
### No variables.

menu-pause = エフェクトを一時停止
menu-resume = エフェクトを再開
menu-open = Vesmor を開く
menu-settings = 設定…
menu-restart = 再起動してアップデート
menu-quit = Vesmor を終了
