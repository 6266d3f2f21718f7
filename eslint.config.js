// Lint rules for the web interface, the kit and the scripts beside them: the recommended
// sets of JavaScript, TypeScript and Vue. `npm run lint` runs it; `make test` too.
import js from '@eslint/js'
import tseslint from 'typescript-eslint'
import vue from 'eslint-plugin-vue'
import vueParser from 'vue-eslint-parser'

export default [
  { ignores: ['**/dist/**', '**/node_modules/**', 'build*/**'] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs['flat/recommended'],
  {
    files: ['**/*.vue'],
    languageOptions: { parser: vueParser, parserOptions: { parser: tseslint.parser, sourceType: 'module' } },
  },
  {
    files: ['**/*.{ts,vue,js,mjs}'],
    rules: {
      // TypeScript already reports unknown names, with the DOM and Node types it knows.
      'no-undef': 'off',
      // Optional props are typed as possibly undefined; a default is not always meaningful.
      'vue/require-default-prop': 'off',
      // Layout of templates is the formatter's concern, kept as written.
      'vue/max-attributes-per-line': 'off',
      'vue/singleline-html-element-content-newline': 'off',
      'vue/multiline-html-element-content-newline': 'off',
      'vue/html-indent': 'off',
      'vue/html-closing-bracket-newline': 'off',
      'vue/html-self-closing': 'off',
    },
  },
  {
    // A test mounts its own small host components beside the one it checks.
    files: ['**/*.test.ts', '**/tests/**/*.ts'],
    rules: { 'vue/one-component-per-file': 'off' },
  },
]
