#pragma once

// Inside the platform library only: readies the system's sockets before the first call that
// needs them (Winsock's start; nothing on Linux).
void startSockets();
