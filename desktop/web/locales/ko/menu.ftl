### Tray menu: the items of the menu-bar icon's menu, formatted by the backend.
### No variables.

menu-pause = 효과 일시 정지
menu-resume = 효과 다시 켜기
menu-open = Vesmor 열기
menu-settings = 설정…
menu-restart = 다시 시작하여 업데이트
menu-quit = Vesmor 종료
