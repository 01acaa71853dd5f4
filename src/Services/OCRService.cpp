/*
 * Runs text recognition off the main thread. extractText checks the image, takes the current
 * recognizer under a mutex, runs it on the global thread pool while the coroutine waits, then
 * joins the lines with line feeds and logs the grapheme count. setRecognizer swaps the shared
 * recognizer under the same mutex.
 */
#include "Services/OCRService.h"

#include "Platform/TextRecognizer.h"
#include "Services/Analytics.h"

#include <QMutex>
#include <QTextBoundaryFinder>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoro/QCoroFuture>

namespace {

QMutex g_lock;

// Created on first call; every read and swap of it goes through g_lock.
std::shared_ptr<TextRecognizer>& recognizerSlot()
{
    static std::shared_ptr<TextRecognizer> recognizer = TextRecognizer::createDefault();
    return recognizer;
}

std::shared_ptr<TextRecognizer> currentRecognizer()
{
    QMutexLocker locker(&g_lock);
    // A copy of the pointer, so a later swap leaves a running recognition its own recognizer.
    return recognizerSlot();
}

} // namespace

std::shared_ptr<TextRecognizer> OCRService::setRecognizer(std::shared_ptr<TextRecognizer> recognizer)
{
    QMutexLocker locker(&g_lock);
    // The old recognizer ends up in the parameter, which is then returned.
    std::swap(recognizerSlot(), recognizer);
    return recognizer;
}

int OCRService::characterCount(const QString& text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    int count = 0;
    // Counts boundaries after the start: "ab" gives 2, empty text gives 0.
    while (finder.toNextBoundary() != -1) {
        ++count;
    }
    return count;
}

QCoro::Task<QString> OCRService::extractText(QImage image)
{
    if (image.isNull() || image.width() < 1 || image.height() < 1) {
        throw OCRError(OCRError::Code::invalidImage);
    }
    auto recognizer = currentRecognizer();
    // The future is made in its own statement: GCC 12 destroys a temporary built inside a
    // co_await expression twice.
    QFuture<TextRecognizer::Result> recognition =
        QtConcurrent::run(QThreadPool::globalInstance(), [recognizer, image] { return recognizer->recognize(image); });
    const TextRecognizer::Result result = co_await recognition;
    if (!result.ok) {
        throw OCRError(OCRError::Code::recognitionFailed, result.error);
    }
    const QString text = result.lines.join(QLatin1Char('\n'));
    Analytics::track(QStringLiteral("ocr_extracted"), {{QStringLiteral("source"), QStringLiteral("local")},
                                                       {QStringLiteral("char_count"), characterCount(text)}});
    co_return text;
}
