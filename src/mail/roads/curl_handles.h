#pragma once

#include <QByteArray>

typedef void CURL;
struct curl_slist;

// Owns one libcurl easy handle for one exchange. Neither copied nor moved; always cleaned up,
// which ends the connection (with QUIT where it is still open).
class CurlEasy {
  public:
    CurlEasy();
    ~CurlEasy();
    CurlEasy(const CurlEasy&) = delete;
    CurlEasy& operator=(const CurlEasy&) = delete;

    // Null when libcurl could not allocate it.
    CURL* handle() const { return m_handle; }

  private:
    CURL* m_handle;
};

// Owns a libcurl string list; append() copies the string.
class CurlList {
  public:
    CurlList() = default;
    ~CurlList();
    CurlList(const CurlList&) = delete;
    CurlList& operator=(const CurlList&) = delete;

    // False when libcurl could not allocate; the list is then unchanged.
    bool append(const QByteArray& item);
    curl_slist* get() const { return m_list; }

  private:
    curl_slist* m_list = nullptr;
};
