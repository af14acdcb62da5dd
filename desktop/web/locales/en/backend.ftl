app-look-new = Look { $n }
app-look-default = Default
app-link-refused = That link isn't one Vesmor opens.
chat-more-minutes =
    { $m ->
        [one] About a minute more will do it.
       *[other] About { $m } more minutes will do it.
    }
cloud-job-no-face = We couldn't see your face clearly enough in the recording. Record again facing the camera, with your forehead in view and good light.
cloud-job-no-uploads = We didn't receive your recording. Please record again.
cloud-job-incomplete = We didn't receive the rest of your recording. Please record again.
cloud-job-no-gpu = Vesmor is busy right now. Please try again in a little while.
cloud-job-deleted = Stopped because your recordings were deleted.
cloud-job-cancelled = Stopped.
cloud-job-budget = That took more than it should, so we stopped. We'll look into it.
cloud-job-internal = Something went wrong on our side. Please try again.
cloud-job-off-target = Your look didn't come out like the picture you picked, so it isn't on. Try again, or pick another picture.
cloud-job-few-windows = We need more clips of you on camera to make this look, so nothing was made. Record a few more minutes and try again.
cloud-job-off = Vesmor can't make new looks right now, so nothing was made. Please try again later.
cloud-under-18 = Vesmor is for people 18 and over.
cloud-not-a-date = That date doesn't look right.
cloud-job-too-short = The recording was too short. Please record at least { $seconds } seconds of yourself on camera.
