#pragma once

#include <QObject>

#include <memory>

class VeldaneAccountManager;

// The app's side of the account library: builds its configuration and owns its manager.
class VeldaneAccountBridge : public QObject {
    Q_OBJECT
public:
    explicit VeldaneAccountBridge(QObject* parent = nullptr);
    ~VeldaneAccountBridge() override;

    VeldaneAccountManager& manager() const { return *m_manager; }

private:
    std::unique_ptr<VeldaneAccountManager> m_manager;
};
