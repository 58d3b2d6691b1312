// Test helper: how much memory this process holds, in a way that also holds
// under AddressSanitizer.
#pragma once

#include <QtGlobal>

// Whether this build runs under AddressSanitizer.
bool UnderAddressSanitizer();

// The memory this process holds now, in bytes: its resident set. Under
// AddressSanitizer freed blocks stay resident in its quarantine for a while
// (hundreds of MiB), and under ThreadSanitizer its shadow memory grows with
// every block touched, so there it is what the allocator has handed out and
// not yet taken back.
qint64 HeldMemoryBytes();

// The bytes the allocator has handed out and not taken back (the heap in
// use, whatever of it is resident): what the program holds, without the
// pages the allocator keeps for later.
qint64 AllocatedBytes();

// The most a TCP socket's receive buffer may hold on this machine, in bytes
// (the maximum of net.ipv4.tcp_rmem; 6 MiB when it cannot be read). A
// client that reads slower than its peer writes gets up to this much in one
// read.
qint64 TcpReceiveBufferMax();
