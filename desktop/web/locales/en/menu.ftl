menu-pause = Pause effects
menu-resume = Resume effects
menu-open = Open Vesmor
menu-settings = Settings…
menu-restart = Restart to update
menu-quit = Quit Vesmor
