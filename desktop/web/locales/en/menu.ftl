### Tray menu: the items of the menu-bar icon's menu, formatted by the backend.
### No variables.

menu-pause = Pause effects
menu-resume = Resume effects
menu-open = Open Vesmor
menu-settings = Settings…
menu-restart = Restart to update
menu-quit = Quit Vesmor
