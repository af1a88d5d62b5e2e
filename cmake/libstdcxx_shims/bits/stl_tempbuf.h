// libstdc++ 12's std::stable_sort, std::stable_partition and
// std::inplace_merge call std::get_temporary_buffer, which the same library
// marks deprecated from C++17 on. GCC keeps the warning inside the system
// header; clang 19 reports it at every use of those algorithms in our code.
// This header sits in front of the real one (cmake/Toolchain.cmake puts its
// folder on the system include path only where the warning shows) and
// quiets that one warning inside libstdc++'s own header: a deprecated call
// in our code still warns.
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Wdeprecated-declarations"
#include_next <bits/stl_tempbuf.h>
#pragma clang diagnostic pop
