// Boost.URL's own code, compiled here once: the library is used header-only,
// like Beast and Asio, so that the serve part needs no Boost library at run
// time.
#include <boost/url/src.hpp>
