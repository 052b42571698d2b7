// Copyright (c) Velk. All rights reserved.
function doOnOff(ctl, slave) { document.getElementById(slave).style.display = ctl.checked ? 'block' : 'none'; }
function doRevOnOff(ctl, slave) { document.getElementById(slave).style.display = ctl.checked ? 'none' : 'block'; }
