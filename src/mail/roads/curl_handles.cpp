/*
 * Releases libcurl's easy handle and string list in destructors, and grows the list only when
 * libcurl's append succeeds.
 */
#include "mail/roads/curl_handles.h"

#include <curl/curl.h>

CurlEasy::CurlEasy() : m_handle(curl_easy_init()) {}

CurlEasy::~CurlEasy() {
    curl_easy_cleanup(m_handle);
}

CurlList::~CurlList() {
    curl_slist_free_all(m_list);
}

bool CurlList::append(const QByteArray& item) {
    curl_slist* grown = curl_slist_append(m_list, item.constData());
    if (!grown)
        return false;
    m_list = grown;
    return true;
}
