#pragma once

// Keeps other processes of the user out of this one's memory and environment, and its memory
// out of core dumps: passwords, tokens and a proxy's password live there. Every program calls it
// first, before a secret can be in memory.
void hardenProcess();
