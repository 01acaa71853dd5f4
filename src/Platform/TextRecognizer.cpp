#include "Platform/TextRecognizer.h"

#include "Platform/TextRecognitionLibrary.h"

#include <mutex>

namespace {

// Stands for the engine until the first recognition, which loads its library: making the
// recognizer costs nothing at start-up.
class DeferredTextRecognizer final : public TextRecognizer {
public:
    Result recognize(const QImage& image) override
    {
        std::call_once(m_loaded, [this] {
            if (const TextRecognitionLibrary* library = TextRecognitionLibrary::load(&m_error)) {
                m_engine = library->createRecognizer();
            }
        });
        if (!m_engine) {
            return {false, {}, m_error};
        }
        return m_engine->recognize(image);
    }

private:
    std::once_flag m_loaded;
    std::shared_ptr<TextRecognizer> m_engine;
    QString m_error;
};

} // namespace

std::shared_ptr<TextRecognizer> TextRecognizer::createDefault()
{
    return std::make_shared<DeferredTextRecognizer>();
}
