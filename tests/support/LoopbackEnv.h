// Loopback test servers must be reached directly even when the environment
// names a proxy: adds 127.0.0.1 and localhost to no_proxy for this process.
#pragma once

void KeepLoopbackOffProxies();
