#pragma once

#include <QWidget>

#include <memory>

class MarkupEditorModel;
class QAction;
class QLabel;
class QSlider;
class QToolButton;

// The editor's row of actions over the canvas: undo and redo, clear, the zoom controls, the image
// size, copy, text, save, the other save choices, share and done. Every button is backed by an
// action of this bar with its keyboard shortcut, so a disabled action's shortcut does nothing.
// It keeps no state: it follows the model and its store. Main thread only.
class MarkupActionsBarView : public QWidget {
    Q_OBJECT
public:
    static constexpr int minimumHeight = 52;

    explicit MarkupActionsBarView(std::shared_ptr<MarkupEditorModel> model, QWidget* parent = nullptr);

    QAction* undoAction() const { return m_undo; }
    QAction* redoAction() const { return m_redo; }
    QAction* clearAction() const { return m_clear; }
    QAction* copyAction() const { return m_copy; }
    QAction* extractTextAction() const { return m_extractText; }
    QAction* saveAction() const { return m_save; }
    QAction* replaceAction() const { return m_replace; }
    QAction* saveAsAction() const { return m_saveAs; }
    QAction* shareAction() const { return m_share; }
    QAction* doneAction() const { return m_done; }
    QAction* zoomOutAction() const { return m_zoomOut; }
    QAction* zoomInAction() const { return m_zoomIn; }
    QAction* fitAction() const { return m_fit; }
    QAction* actualSizeAction() const { return m_actualSize; }
    QSlider* zoomSlider() const { return m_zoomSlider; }
    QLabel* zoomLabel() const { return m_zoomLabel; }
    QLabel* sizeLabel() const { return m_sizeLabel; }
    QToolButton* moreButton() const { return m_moreButton; }

    // The zoom slider works on a logarithmic scale from 5% (0) to 400% (1).
    static double zoomLogPosition(double zoom);
    static double zoomFromLogPosition(double position);
    // "5%", "100%", "400%": the zoom in whole percent, halves away from zero.
    static QString zoomLabel(double zoom);
    // The text button's title while a recognition runs.
    static QString readingTextTitle() { return QStringLiteral("Reading\u2026"); }

private:
    QAction* action(const QString& symbol, const QString& title, const QString& toolTip, const QString& name);
    void refresh();
    void afterUndoOrRedo();

    std::shared_ptr<MarkupEditorModel> m_model;
    QAction* m_undo;
    QAction* m_redo;
    QAction* m_clear;
    QAction* m_copy;
    QAction* m_extractText;
    QAction* m_save;
    QAction* m_replace;
    QAction* m_saveAs;
    QAction* m_share;
    QAction* m_done;
    QAction* m_zoomOut;
    QAction* m_zoomIn;
    QAction* m_fit;
    QAction* m_actualSize;
    QSlider* m_zoomSlider;
    QLabel* m_zoomLabel;
    QLabel* m_sizeLabel;
    QToolButton* m_moreButton;
};
