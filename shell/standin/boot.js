// Sets the theme before the first paint, from the desktop's colour scheme.
document.documentElement.dataset.theme = matchMedia('(prefers-color-scheme: dark)').matches ? 'dark' : 'light'
