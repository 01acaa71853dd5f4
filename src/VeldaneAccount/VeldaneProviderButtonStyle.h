#pragma once

#include <QColor>

// How the provider buttons and the sign-in screen sit on their background: the light or the dark
// treatment, each with the accent colour of the host product.
class VeldaneProviderButtonStyle {
public:
    static VeldaneProviderButtonStyle light(const QColor& accent) { return {true, accent}; }
    static VeldaneProviderButtonStyle dark(const QColor& accent) { return {false, accent}; }

    const QColor& accent() const { return m_accent; }
    bool isLight() const { return m_isLight; }

    bool operator==(const VeldaneProviderButtonStyle& other) const = default;

private:
    VeldaneProviderButtonStyle(bool isLight, const QColor& accent)
        : m_isLight(isLight)
        , m_accent(accent)
    {
    }

    bool m_isLight;
    QColor m_accent;
};
