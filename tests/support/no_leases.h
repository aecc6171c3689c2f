#pragma once
// For a forked child: from now on this process can take no lease (fcntl F_SETLEASE fails with
// EINVAL, as where leases are switched off), by a seccomp filter. 0 when done; 77 when this
// system allows no such filter.
namespace kelvane::test {

int RefuseLeases();

}  // namespace kelvane::test
