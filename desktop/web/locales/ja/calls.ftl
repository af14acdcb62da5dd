### Clips saved from calls: the state of saving and sending, as shown beside the clips.
### No variables.

calls-off = 通話のクリップ保存はオフです。
calls-paused-disk = ディスクの空きが少ないため、クリップの保存を一時停止しています。
calls-paused-backlog = 保存済みのクリップを送信し終えるまで、クリップの保存を一時停止しています。
calls-paused-video = 通話の映像を保存できなかったため、クリップの保存を一時停止しています。
calls-waiting-battery = このコンピュータを電源につなぐとクリップを送信します。
calls-waiting-retry = 送信できませんでした。しばらくしてから Vesmor がもう一度試します。
