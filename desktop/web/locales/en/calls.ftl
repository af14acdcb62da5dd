### Clips saved from calls: the state of saving and sending, as shown beside the clips.
### No variables.

calls-off = Saving clips of your calls is off.
calls-paused-disk = Saving clips is paused: your disk is nearly full.
calls-paused-backlog = Saving clips is paused until the clips already saved are sent.
calls-paused-video = Saving clips is paused: the video of your call couldn't be saved.
calls-waiting-battery = Clips are sent once this computer is plugged in.
calls-waiting-retry = Sending didn't go through. Vesmor tries again in a little while.
