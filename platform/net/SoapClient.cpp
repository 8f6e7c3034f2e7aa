/*
 * Carries one SOAP call from a field list to a parsed result. SoapCall refuses a URL that
 * SoapEndpointAllowed rejects, builds the request with BuildSoapEnvelope, posts it with libcurl
 * while Collect gathers the answer in memory, and hands the bytes to ParseSoapResponse. The parser
 * walks down from the envelope to the result element, matching each step by name and namespace.
 * Calls share just the once flag for libcurl's global setup; the handle, headers and buffers
 * belong to a single call.
 */
#include "platform/net/SoapClient.h"

#include <curl/curl.h>
#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstring>
#include <mutex>

#include "platform/win32/ResultCodes.h"

namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      // XML parsers turn a raw CR or CR LF into LF, so CR goes out as a character reference to
      // reach the server intact.
      case '\r': out += "&#13;"; break;
      default: out += c;
    }
  }
  return out;
}

const char kEnvelopeNs[] = "http://schemas.xmlsoap.org/soap/envelope/";

bool Is(const xmlNode* node, const char* name, const std::string& ns) {
  return node && node->type == XML_ELEMENT_NODE && std::strcmp(reinterpret_cast<const char*>(node->name), name) == 0 &&
         node->ns && node->ns->href && ns == reinterpret_cast<const char*>(node->ns->href);
}

const xmlNode* Child(const xmlNode* parent, const char* name, const std::string& ns) {
  for (const xmlNode* n = parent ? parent->children : nullptr; n; n = n->next)
    if (Is(n, name, ns)) return n;
  return nullptr;
}

// Joins the direct text and CDATA children and skips nested elements. Exactly kSoapMaxText bytes
// still pass; one more fails and leaves out partly filled.
bool Text(const xmlNode* node, std::string* out) {
  out->clear();
  for (const xmlNode* n = node->children; n; n = n->next) {
    if (n->type != XML_TEXT_NODE && n->type != XML_CDATA_SECTION_NODE) continue;
    const size_t length = n->content ? std::strlen(reinterpret_cast<const char*>(n->content)) : 0;
    if (out->size() + length > kSoapMaxText) return false;
    out->append(reinterpret_cast<const char*>(n->content), length);
  }
  return true;
}

size_t Collect(char* data, size_t size, size_t count, void* user) {
  std::string* body = static_cast<std::string*>(user);
  // Returning less than was offered makes curl_easy_perform fail, so SoapCall reports E_FAIL and
  // never parses a cut-off body.
  if (body->size() + size * count > kSoapMaxResponse) return 0;  // ends the transfer
  body->append(data, size * count);
  return size * count;
}

std::once_flag curlInit;

}  // namespace

std::string BuildSoapEnvelope(const std::string& ns, const std::string& operation,
                              const std::vector<std::pair<std::string, std::string>>& fields) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<soap:Envelope xmlns:soap=\"";
  xml += kEnvelopeNs;
  // The default namespace set here also covers the field elements inside. Operation and field
  // names go in unescaped, so they must be valid XML names.
  xml += "\"><soap:Body><" + operation + " xmlns=\"" + Escape(ns) + "\">";
  for (const auto& [name, value] : fields) xml += "<" + name + ">" + Escape(value) + "</" + name + ">";
  xml += "</" + operation + "></soap:Body></soap:Envelope>";
  return xml;
}

HRESULT ParseSoapResponse(const char* data, size_t size, const std::string& ns, const std::string& operation,
                          SoapResult* result) {
  if (!result) return E_POINTER;
  if (!data || size == 0 || size > kSoapMaxResponse) return E_FAIL;
  // No network, no DTD loading, entities left unexpanded.
  xmlDocPtr doc = xmlReadMemory(data, static_cast<int>(size), nullptr, nullptr,
                                XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  if (!doc) return E_FAIL;
  HRESULT hr = E_FAIL;
  const xmlNode* root = xmlDocGetRootElement(doc);
  // An internal subset means the answer carried a DOCTYPE, which is refused whole.
  if (!doc->intSubset && Is(root, "Envelope", kEnvelopeNs)) {
    const xmlNode* body = Child(root, "Body", kEnvelopeNs);
    const xmlNode* response = Child(body, (operation + "Response").c_str(), ns);
    const xmlNode* value = Child(response, (operation + "Result").c_str(), ns);
    // Text writes into result before the child elements are checked, so after E_FAIL result may
    // hold part of an answer. Read it on S_OK only.
    if (value && !Child(body, "Fault", kEnvelopeNs) && Text(value, &result->text)) {
      result->children.clear();
      hr = S_OK;
      for (const xmlNode* n = value->children; n && hr == S_OK; n = n->next) {
        if (n->type != XML_ELEMENT_NODE) continue;
        std::string text;
        // The 65th child element fails the whole answer rather than being dropped.
        if (!Text(n, &text) || result->children.size() >= 64) hr = E_FAIL;
        else result->children.emplace_back(reinterpret_cast<const char*>(n->name), text);
      }
    }
  }
  xmlFreeDoc(doc);
  return hr;
}

bool SoapEndpointAllowed(const std::string& url) {
  if (url.rfind("https://", 0) == 0) return url.size() > 8;
  if (url.rfind("http://", 0) != 0) return false;
  std::string host = url.substr(7);
  host = host.substr(0, host.find_first_of("/?#"));
  // Without this, "localhost:x@other" would be cut at the colon below and pass as localhost, while
  // the request went to other.
  if (host.find('@') != std::string::npos) return false;
  if (host.rfind("[::1]", 0) == 0) return host.size() == 5 || host[5] == ':';
  host = host.substr(0, host.find(':'));
  return host == "localhost" || host.rfind("127.", 0) == 0;
}

HRESULT SoapCall(const std::string& url, const std::string& ns, const std::string& operation,
                 const std::vector<std::pair<std::string, std::string>>& fields, SoapResult* result) {
  if (!result) return E_POINTER;
  if (!SoapEndpointAllowed(url)) return E_ACCESSDENIED;
  std::call_once(curlInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  CURL* curl = curl_easy_init();
  if (!curl) return E_OUTOFMEMORY;
  const std::string request = BuildSoapEnvelope(ns, operation, fields);
  // The namespace and operation are joined with nothing between them, so ns must bring its own
  // trailing separator.
  const std::string action = "SOAPAction: \"" + ns + operation + "\"";
  curl_slist* headers = curl_slist_append(nullptr, "Content-Type: text/xml; charset=utf-8");
  headers = curl_slist_append(headers, action.c_str());
  headers = curl_slist_append(headers, "Accept: text/xml");
  // An empty Expect header stops libcurl from waiting for a "100 Continue" before it sends a
  // larger body.
  headers = curl_slist_append(headers, "Expect:");
  std::string body;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  // Keeps libcurl from using signals for time-outs, which would disturb other threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, 120L);
  curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
  // libcurl keeps this pointer without copying the data, so request must live until the transfer
  // ends.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.data());
  curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(request.size()));
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Collect);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_slist_free_all(headers);
  curl_easy_cleanup(curl);
  if (code != CURLE_OK) return E_FAIL;
  // A fault comes with status 500; its body is no result.
  if (status != 200) return E_FAIL;
  return ParseSoapResponse(body.data(), body.size(), ns, operation, result);
}
