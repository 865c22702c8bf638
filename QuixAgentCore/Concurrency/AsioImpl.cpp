// Asio is compiled once for the whole tree (ASIO_SEPARATE_COMPILATION): this
// file holds its non-template parts.
#include <asio/impl/src.hpp>
