### Clips saved from calls: the state of saving and sending, as shown beside the clips.
### No variables.

calls-off = 통화 클립 저장이 꺼져 있습니다.
calls-paused-disk = 디스크 공간이 거의 없어 클립 저장을 일시 정지했습니다.
calls-paused-backlog = 이미 저장된 클립을 보낼 때까지 클립 저장을 일시 정지했습니다.
calls-paused-video = 통화 영상을 저장하지 못해 클립 저장을 일시 정지했습니다.
calls-waiting-battery = 이 컴퓨터를 전원에 연결하면 클립을 보냅니다.
calls-waiting-retry = 보내지 못했습니다. 잠시 후 Vesmor가 다시 시도합니다.
