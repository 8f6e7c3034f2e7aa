// A SOAP 1.1 client (document/literal) over HTTP(S) with libcurl: one POST
// per call with "Content-Type: text/xml; charset=utf-8" and the quoted
// SOAPAction, every field XML-escaped; the answer read by libxml2 without
// network access, DTDs or entities, every length bounded. HTTPS checks the
// server's certificate; plain HTTP is allowed to a loopback address only.
// Nothing sent (passwords, keys) is logged.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "platform/win32/Types.h"

struct SoapResult {
  std::string text;  // the result element's text (UTF-8)
  // The result element's child elements (local name, text), in order.
  std::vector<std::pair<std::string, std::string>> children;
};

inline constexpr size_t kSoapMaxResponse = 1u << 20;
inline constexpr size_t kSoapMaxText = 64u << 10;

// The request document of `operation` in namespace `ns` with its fields
// (name, UTF-8 value) in order.
std::string BuildSoapEnvelope(const std::string& ns, const std::string& operation,
                              const std::vector<std::pair<std::string, std::string>>& fields);
// Reads <operation>Response/<operation>Result in `ns`. S_OK, or E_FAIL for a
// fault or a document that does not parse or lacks the elements.
HRESULT ParseSoapResponse(const char* data, size_t size, const std::string& ns, const std::string& operation,
                          SoapResult* result);
// Whether a request may go to `url`: https, or http to a loopback host.
bool SoapEndpointAllowed(const std::string& url);
// POSTs the call to `url`; S_OK with the result, a failure code otherwise.
HRESULT SoapCall(const std::string& url, const std::string& ns, const std::string& operation,
                 const std::vector<std::pair<std::string, std::string>>& fields, SoapResult* result);
