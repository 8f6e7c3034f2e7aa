/*
 * Tests whether a URL's server can be reached, using a throwaway libcurl handle and the error
 * codes of the FTP client.
 */
#include "platform/net/Online.h"

#include <curl/curl.h>

#include "platform/net/FtpClient.h"

uint32_t CheckInternetConnection(const std::string& url, std::string* systemText) {
  CURL* curl = curl_easy_init();
  if (!curl) return kInetErrorInternal;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https,ftp");
  // Stops once connected, so no document is transferred.
  curl_easy_setopt(curl, CURLOPT_CONNECT_ONLY, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 15L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  const CURLcode code = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  // Set on both outcomes: success empties the text, so no old message remains.
  if (systemText) *systemText = code == CURLE_OK ? "" : curl_easy_strerror(code);
  if (code == CURLE_OK) return 0;
  if (code == CURLE_COULDNT_RESOLVE_HOST) return kInetErrorNameNotResolved;
  if (code == CURLE_OPERATION_TIMEDOUT) return kInetErrorTimeout;
  return kInetErrorCannotConnect;
}

