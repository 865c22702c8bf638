#pragma once

// Forward declarations of the transport's types.

namespace quix {

struct HTTPPart;
class HTTPPartSequence;
struct HTTPRequest;
class HTTPSession;
class HTTPSessionPool;
class HTTPStream;
struct SSEEvent;
class SSEParser;
class URLError;

} // namespace quix
