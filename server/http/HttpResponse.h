#pragma once
// What a page answers; the listener adds the framing headers.

#include <QByteArray>
#include <QList>
#include <QPair>

struct HttpResponse {
    int status = 200;
    QByteArray contentType = "text/plain; charset=utf-8";
    QByteArray body;                              // not sent for HEAD
    QList<QPair<QByteArray, QByteArray>> headers; // extra headers

    static HttpResponse text(int status, const QByteArray& body)
    {
        HttpResponse r;
        r.status = status;
        r.body = body;
        return r;
    }
};
