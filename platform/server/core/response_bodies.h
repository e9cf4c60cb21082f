#pragma once
// The bodies of the server's answers as the library's responses, one maker for each kind of
// body an HttpResponse holds (a plugin's body source has its own, in streamed_body.h). Each
// gives nullptr when no response could be made; the connection then ends.

#include <string>

struct MHD_Response;

namespace zalvo::server {

struct HttpResponse;
class ExchangeHandler;

// A file up to kSmallFileSize, read whole now so that it goes out with its header in one
// piece; nullptr (and an event line) when the file became shorter than it was measured.
MHD_Response* smallFileResponse(HttpResponse& response, ExchangeHandler& handler);
// A small file's bytes held in memory (response.bytes), from response.offset, response.length
// bytes; they stay held until the answer is sent.
MHD_Response* heldBytesResponse(HttpResponse& response);
// A larger file, read in pieces of kFileBlockSize as it is sent to `client`; one that becomes
// shorter meanwhile ends the connection with an event line.
MHD_Response* fileResponse(HttpResponse& response, const std::string& client,
                           ExchangeHandler& handler);
// A body made while it is sent (response.stream), of a length not known before.
MHD_Response* madeResponse(HttpResponse& response);
// A 304: no body, and the length the 200 answer would have.
MHD_Response* notModifiedResponse(const HttpResponse& response);
// The body held in response.body.
MHD_Response* textResponse(HttpResponse& response);

}  // namespace zalvo::server
